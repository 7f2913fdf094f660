#pragma once
#include "media/catalog.hpp"
