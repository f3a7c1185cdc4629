// getaddrinfo for names typed by people: a name beyond ASCII (UTF-8, "bücher.test") is
// looked up in its IDNA form ("xn--bcher-kva.test"), as name servers and hosts files hold
// it, through glibc's AI_IDN. The conversion reads the text as UTF-8 whatever the
// process's locale. Should that lookup fail, the name is tried as typed, which a hosts file
// may hold. ASCII names take one plain lookup, as before.
#pragma once
#include <netdb.h>

// As getaddrinfo(host, service, hints, list); the code of the last lookup tried.
int GetAddrInfoIdn(const char* host, const char* service, const addrinfo& hints, addrinfo** list);
