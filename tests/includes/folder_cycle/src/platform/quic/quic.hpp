#pragma once
#include "platform/transport/seam.hpp"
