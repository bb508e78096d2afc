// `plenar --check-config`: reads and verifies the configuration and the local collection as a start would,
// prints what would be loaded, and opens no socket and no store. The causes of rejections are the
// daemon's own log lines on standard error; the summary goes to standard output.
#ifndef PLENAR_PLENAR_MAIN_CHECK_CONFIG_H
#define PLENAR_PLENAR_MAIN_CHECK_CONFIG_H

namespace plenar {

// 0 when the configuration is usable and every manifest of the local collection would be taken, 1
// otherwise.
int CheckConfig();

}  // namespace plenar

#endif
