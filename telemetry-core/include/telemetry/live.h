// RaceBox live coaching for hosts: the live coaching configuration and the
// layout candidates read from parsed values, with the texts of the live
// outputs.
#pragma once

#include "racebox/coaching_config.h"
#include "racebox/live_enums.h"
#include "racebox/frame_record.h"
