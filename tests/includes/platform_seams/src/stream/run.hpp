#pragma once
#include "platform/moq/client.hpp"
