#include "carriage/quic/connection.hpp"
