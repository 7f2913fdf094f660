#pragma once
#include "platform/quic/quic.hpp"
