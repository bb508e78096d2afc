// The manifest helpers in one include: input checks and IPv6 text, digests and hex text, time stamps, and
// the FQN, "kid" and "ts" readers of ManifestParser.h.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_HELPERS_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_HELPERS_H

#include "InputValidation.h"
#include "ManifestDigest.h"
#include "ManifestParser.h"
#include "TimeStamp.h"

#endif
