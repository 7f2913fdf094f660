#include "platform/quic/quic.hpp"

#include "a/a.hpp"
