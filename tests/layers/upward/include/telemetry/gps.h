#pragma once
#include "geo/route.h"
