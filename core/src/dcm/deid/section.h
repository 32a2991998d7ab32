#pragma once
#include "dcm/deid/schema.h"
