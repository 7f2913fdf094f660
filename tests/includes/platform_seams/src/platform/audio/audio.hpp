#pragma once
#include "stream/tone.hpp"
