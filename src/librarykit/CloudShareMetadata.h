// The share links the program opens are described by the cloud layer's CloudShareMetadata (with
// CloudRecordZoneID, CloudShareParticipant and PersonNameComponents).
#pragma once

#include "platform/cloud/CloudShareMetadata.h"
