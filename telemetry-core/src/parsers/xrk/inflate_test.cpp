/*
 * Checks both ways of inflating an XRZ stream against the original data, against zlib and against
 * each other. Each stream is made with the writer helpers in testing, then passed intact, cut
 * short, altered or split into chunks. The incremental tests push the chunks in order and call
 * finish before reading the outcome, since the rest of the output and the end state are settled
 * there. Error texts and the damage warning are compared word for word, so a change of wording in
 * the inflater has to be made here too.
 */
#include "parsers/xrk/inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;

// The fixed seed makes a failure repeatable. Seven values carry about 2.8 bits each, so 400,000
// bytes cannot shrink much below 140,000, which leaves enough compressed data to fill several feed
// windows.
ByteVec random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  ByteVec out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % 7);  // compressible, not trivial
  return out;
}

// Success becomes an empty string, so comparing with an expected message also fails when the
// inflation unexpectedly succeeded.
std::string error_of(const std::expected<InflatedXrz, ParseError>& r) {
  return r ? "" : r.error().to_string();
}

TEST(XrzInflation, WholeBuffer) {
  const ByteVec data = random_bytes(300'000, 1);
  ByteVec z = testing::zlib_compress(data);
  const auto r = inflate_xrz(z);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r->bytes.data()));
  EXPECT_EQ(r->bytes.size(), data.size());
  EXPECT_TRUE(r->warnings.empty());

  z.insert(z.end(), {1, 2, 3});  // bytes after the end of the stream are never read
  EXPECT_EQ(inflate_xrz(z)->bytes.size(), data.size());

  // A complete stream that holds no data is a success without a warning, unlike a broken stream
  // that yields nothing, which is an error.
  const auto empty = inflate_xrz(testing::zlib_compress({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_TRUE(empty->warnings.empty());
}

TEST(XrzInflation, DamagedStreams) {
  const ByteVec data = random_bytes(200'000, 2);
  const ByteVec z = testing::zlib_compress(data);
  // Half of the compressed bytes end inside the deflate data, so the input runs out after some
  // output and the result must be a true prefix of the data.
  const ByteVec cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2));
  const auto partial = inflate_xrz(cut);
  ASSERT_TRUE(partial);
  ASSERT_GT(partial->bytes.size(), 0u);
  EXPECT_LT(partial->bytes.size(), data.size());
  EXPECT_TRUE(std::equal(partial->bytes.data(), partial->bytes.data() + partial->bytes.size(),
                         data.begin()));
  EXPECT_EQ(partial->warnings,
            (std::vector<std::string>{"XRZ stream is damaged; recovered partial data (" +
                                      std::to_string(partial->bytes.size()) + " bytes)"}));

  ByteVec bad_sum = z;
  bad_sum.back() ^= 0xFF;  // the Adler-32 trailer
  const auto checked = inflate_xrz(bad_sum);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->warnings.size(), 1u);

  // Three bytes pass the minimum size but decode to nothing, so there is no partial data to
  // recover and the result is an error instead of a warning.
  const ByteVec header_only(z.begin(), z.begin() + 3);
  EXPECT_EQ(error_of(inflate_xrz(header_only)), "Decompression failed: corrupt deflate stream");
  // These two bytes satisfy has_xrz_signature, yet as a whole file they are reported as too small
  // and not as corrupt.
  EXPECT_EQ(error_of(inflate_xrz(ByteVec{0x78, 0x9C})), "Invalid file format: XRZ file too small");
  EXPECT_EQ(error_of(inflate_xrz(ByteVec{0x78, 0x9C, 0x00})),
            "Decompression failed: corrupt deflate stream");
  // One byte over the compressed limit. The zeros are no zlib stream either, so the message shows
  // that the size is judged before the content.
  EXPECT_EQ(error_of(inflate_xrz(ByteVec(104'857'601, 0))),
            "File too large: 104857601 bytes (max: 104857600)");
}

TEST(XrzInflation, LimitIsExact) {
  const ByteVec z = testing::zlib_compress(ByteVec(1000, 5));
  EXPECT_EQ(inflate_xrz(z, 1000)->bytes.size(), 1000u);
  // The limit is inclusive: 1000 bytes fit a limit of 1000, and a limit of 999 turns the result
  // into an error instead of a shortened success.
  EXPECT_EQ(error_of(inflate_xrz(z, 999)), "File too large: 1000 bytes (max: 999)");
}

TEST(XrzInflation, Signature) {
  // Each pair is divisible by 31 as a big-endian number: 0x789C is 30,876, which is 31 times 996.
  for (std::uint8_t second : {0x01, 0x5E, 0x9C, 0xDA})
    EXPECT_TRUE(has_xrz_signature(ByteVec{0x78, second}));
  EXPECT_FALSE(has_xrz_signature(ByteVec{0x78}));
  // 0x789D is 30,877 and leaves a remainder of 1, so the right first byte alone is not enough.
  EXPECT_FALSE(has_xrz_signature(ByteVec{0x78, 0x9D}));
  EXPECT_FALSE(has_xrz_signature(ByteVec{0x77, 0x9C}));
}

TEST(XrzInflater, AdlerSumsAsZlibDoes) {
  std::mt19937 rng(7);
  ByteVec data(200'000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const ByteVec high(100'000, 0xFF);  // the largest sums: every reduction is due
  for (const ByteVec* bytes : std::initializer_list<const ByteVec*>{&data, &high}) {
    // 5,552 is the longest run zlib sums before it has to reduce modulo 65,521 to stay within 32
    // bits. The lengths sit on and beside that bound, its double 11,104, and the multiples of 32
    // at 32 and 5,536, where block-wise code changes path.
    for (std::size_t n : std::initializer_list<std::size_t>{0, 1, 31, 32, 33, 5'535, 5'536, 5'552,
                                                            5'553, 11'104, 65'537, 100'000}) {
      // In 0xFFF0FFF0 both halves are 65,520, the largest remainder modulo 65,521, so the sums
      // start as high as a reduced checksum allows.
      for (std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
        const auto expected =
            static_cast<std::uint32_t>(adler32(start, bytes->data(), static_cast<uInt>(n)));
        EXPECT_EQ(xrz_adler32(start, bytes->data(), n), expected) << n << " from " << start;
      }
    }
  }
  // Continued over pieces of every alignment.
  std::uint32_t sum = 1;
  // The piece lengths run 1, 4, 13, 40 and so on, up to 4,099 at most. The position must advance
  // by the old k before k changes, or bytes would be skipped or summed twice.
  for (std::size_t at = 0, k = 1; at < data.size(); at += k, k = k * 3 % 4'099 + 1)
    sum = xrz_adler32(sum, data.data() + at, std::min(k, data.size() - at));
  EXPECT_EQ(sum, adler32(1, data.data(), static_cast<uInt>(data.size())));
}

// The incremental inflater checks the trailer itself: a wrong one drops the
// request in which it is read, as zlib's own check does for the whole buffer.
TEST(XrzInflater, WrongTrailerEndsLikeTheWholeBuffer) {
  const ByteVec data = random_bytes(300'000, 8);
  const ByteVec good = testing::zlib_compress(data);
  // The Adler-32 trailer is four bytes long, so this damages each of them in turn, from the last
  // to the first.
  for (std::size_t flip : std::initializer_list<std::size_t>{1, 2, 3, 4}) {
    ByteVec z = good;
    z[z.size() - flip] ^= 0x10;
    const auto whole = inflate_xrz(z);
    ASSERT_TRUE(whole);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, z.size()}) {
      XrzInflater inflater = XrzInflater::inflating();
      ByteVec out;
      const XrzConsumer keep = [&](Bytes b) { out.insert(out.end(), b.begin(), b.end()); };
      for (std::size_t off = 0; off < z.size(); off += chunk)
        inflater.push(Bytes(z).subspan(off, std::min(chunk, z.size() - off)), keep);
      inflater.finish(keep);
      EXPECT_TRUE(inflater.outcome().damaged) << flip << " " << chunk;
      // Only the single chunk is held to the whole buffer's exact length. With smaller chunks the
      // request that meets the trailer may cover other bytes, so there the output only has to be a
      // shorter, correct prefix.
      if (chunk == z.size()) {
        EXPECT_EQ(out.size(), whole->bytes.size());
      }
      EXPECT_LT(out.size(), data.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
  }
  // The unaltered stream is the control: it must end undamaged, and its size is counted although
  // the consumer is empty.
  XrzInflater clean = XrzInflater::inflating();
  clean.push(good, {});
  clean.finish({});
  EXPECT_FALSE(clean.outcome().damaged);
  EXPECT_EQ(clean.outcome().size, data.size());
}

TEST(XrzInflater, ChunkSizesDoNotMatter) {
  const ByteVec data = random_bytes(150'000, 3);
  const ByteVec z = testing::zlib_compress(data);
  auto run = [&](std::size_t chunk) {
    XrzInflater inflater = XrzInflater::inflating();
    ByteVec out;
    std::size_t largest_piece = 0;
    const XrzConsumer consumer = [&](Bytes b) {
      out.insert(out.end(), b.begin(), b.end());
      largest_piece = std::max(largest_piece, b.size());
    };
    for (std::size_t off = 0; off < z.size(); off += chunk)
      inflater.push(Bytes(z).subspan(off, std::min(chunk, z.size() - off)), consumer);
    inflater.finish(consumer);
    EXPECT_EQ(inflater.outcome().status, InflateStatus::Complete);
    EXPECT_LE(largest_piece, kMaxConsumerPiece);
    return out;
  };
  EXPECT_EQ(run(1), data);
  EXPECT_EQ(run(z.size()), data);
  EXPECT_EQ(run(4096), data);
}

TEST(XrzInflater, NothingInflatesBeforeAWholeWindowArrives) {
  const ByteVec data = random_bytes(400'000, 4);
  const ByteVec z = testing::zlib_compress(data);
  // Without this much compressed data the two pushes below could not make up a full window.
  ASSERT_GT(z.size(), kFeedWindowBytes);
  XrzInflater inflater = XrzInflater::inflating();
  std::uint64_t seen = 0;
  const XrzConsumer count = [&](Bytes b) { seen += b.size(); };
  // 32,767 bytes are one short of the window and must release nothing; the single byte pushed next
  // completes it.
  inflater.push(Bytes(z).first(kFeedWindowBytes - 1), count);
  EXPECT_EQ(seen, 0u);
  inflater.push(Bytes(z).subspan(kFeedWindowBytes - 1, 1), count);
  EXPECT_GT(seen, 0u);
}

TEST(XrzInflater, CapAndPassThrough) {
  const ByteVec data = random_bytes(5000, 5);
  // The flag marks a mismatch in both directions: a cap of 4999 holds one byte back, while a cap
  // of 5001 lets all 5000 through but is not reached.
  for (std::uint64_t cap : {4999u, 5000u, 5001u}) {
    XrzInflater pass = XrzInflater::pass_through(cap);
    ByteVec out;
    pass.push(data, [&](Bytes b) { out.insert(out.end(), b.begin(), b.end()); });
    pass.finish({});
    EXPECT_EQ(pass.over_cap(), cap != 5000) << cap;
    EXPECT_EQ(out.size(), std::min<std::uint64_t>(cap, 5000));
  }
  std::vector<std::string> warnings;
  // An uncompressed recording is judged by its raw length alone, against the compressed-size
  // limit, so the default outcome, still Running, is accepted.
  EXPECT_TRUE(classify_inflate_outcome(false, 0, {}, 104'857'600, warnings));
  EXPECT_EQ(classify_inflate_outcome(false, 0, {}, 104'857'601, warnings).error().to_string(),
            "File too large: 104857601 bytes (max: 104857600)");
}

// The scratch size is the request sizing's, wherever the bytes are decoded:
// 100 MB of a well-compressed stream grows the requests to their cap.
TEST(XrzInflater, ScratchSizeIsTheLargestRequestAlsoWhenDecodedIntoRoom) {
  const ByteVec z = testing::zlib_of_zeros(100'000'000);
  // As large as the largest decoder request, so the room below never has to refuse one.
  std::vector<std::uint8_t> own(kMaxDecoderRequest);
  std::uint64_t seen = 0;
  XrzInflater into_room = XrzInflater::inflating();
  const XrzConsumer count = [&](Bytes piece) { seen += piece.size(); };
  // Every request gets the same address and overwrites the one before, which is enough here
  // because the consumer only counts.
  const XrzRoom room = [&](std::size_t n) { return n <= own.size() ? own.data() : nullptr; };
  into_room.push(z, count, room);
  into_room.finish(count, false, room);
  EXPECT_EQ(seen, 100'000'000u);
  EXPECT_EQ(into_room.scratch_size(), kMaxDecoderRequest);
  EXPECT_EQ(into_room.scratch_held(), 0u);

  // Without a room the same requests go through the scratch buffer, so the size held now equals
  // the size reported.
  XrzInflater scratch = XrzInflater::inflating();
  scratch.push(z, {});
  scratch.finish({});
  EXPECT_EQ(scratch.scratch_size(), kMaxDecoderRequest);
  EXPECT_EQ(scratch.scratch_held(), kMaxDecoderRequest);
}

TEST(XrzInflater, ClassifiedLikeTheWholeBuffer) {
  const ByteVec data = random_bytes(100'000, 6);
  const ByteVec z = testing::zlib_compress(data);
  const ByteVec cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2));
  XrzInflater inflater = XrzInflater::inflating();
  inflater.push(cut, {});
  inflater.finish({});
  std::vector<std::string> warnings;
  ASSERT_TRUE(
      classify_inflate_outcome(true, inflater.compressed_fed(), inflater.outcome(), 0, warnings));
  EXPECT_EQ(warnings, inflate_xrz(cut)->warnings);
  EXPECT_EQ(inflater.outcome().size, inflate_xrz(cut)->bytes.size());
  EXPECT_GT(inflater.scratch_size(), 0u);

  XrzInflater small = XrzInflater::inflating();
  // The outcome does not record how much input there was, so the count from compressed_fed is what
  // separates a file that is too small from a corrupt one.
  small.push(ByteVec{0x78, 0x9C}, {});
  small.finish({});
  EXPECT_EQ(classify_inflate_outcome(true, small.compressed_fed(), small.outcome(), 0, warnings)
                .error()
                .to_string(),
            "Invalid file format: XRZ file too small");
}

}  // namespace
}  // namespace telemetry::xrk
