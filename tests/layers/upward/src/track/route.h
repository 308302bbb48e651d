#pragma once
#include "records/capture.h"
