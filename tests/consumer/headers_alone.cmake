# Compiles each public header of the installed package on its own, with only
# the package's include folders on the path: one shard of the headers (every
# SHARDS-th from SHARD, in name order), one at a time, so that the shards run
# beside the other tests as ctest's own jobs.
# Variables: SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS, LINKER_FLAGS, LAUNCHER, GENERATOR,
# SHARD and SHARDS.
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
package_prefix_or_fail()
set(dir "${WORK_DIR}/alone_${SHARD}")
file(REMOVE_RECURSE "${dir}")
configure_consumer("${dir}" -DHEADERS_ALONE=ON "-DHEADERS_SHARD=${SHARD}" "-DHEADERS_SHARDS=${SHARDS}")
run("${CMAKE_COMMAND}" --build "${dir}" --target public_headers_alone -j 1)
