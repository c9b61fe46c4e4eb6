// The cloud environment belongs to the cloud layer; library sync's callers reach it here too.
#pragma once

#include "platform/cloud/CloudEnvironment.h"
