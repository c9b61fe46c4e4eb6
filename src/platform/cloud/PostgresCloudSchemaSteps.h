// The library server schema's versions as SQL, for PostgresCloudSchema.
#pragma once

namespace fq::postgrescloud {

// The SQL that brings the schema from `version` - 1 up to `version` (version 1 makes it), run by
// the schema's owner; nullptr for a version this program does not know.
const char *schemaStep(int version);

} // namespace fq::postgrescloud
