/* The C user of the plain functions (stel_c_user.c), as C++ tests call it.
 * Each operation waits up to `seconds` for its result and answers the
 * status (-1 when none came) with the text copied into text. */
#ifndef TESTS_NAS_CLIENT_STEL_C_USER_H_
#define TESTS_NAS_CLIENT_STEL_C_USER_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void stelc_setup(const char *url, const char *cacheDir, const char *cacheDbPath);
void stelc_teardown(void);
int stelc_login(const char *user, const char *password, int seconds, char *text, size_t capacity);
int stelc_login_with_cookie(const char *cookie, int seconds, char *text, size_t capacity);
int stelc_register(const char *email, const char *password, int seconds, char *text, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_NAS_CLIENT_STEL_C_USER_H_ */
