#pragma once
#include "track/route.h"
