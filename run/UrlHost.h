// An address as the host part of a URL: an IPv6 address goes in brackets, its zone's "%"
// written "%25" (RFC 3986, RFC 6874); anything else (an IPv4 address, a name, "name:port"
// as typed into the Fast IP box) is left as it is.
#pragma once
#include <string>

// "2001:db8::1" -> "[2001:db8::1]", "fe80::1%eth0" -> "[fe80::1%25eth0]",
// "198.18.0.1" -> "198.18.0.1". Text already in brackets is left alone.
std::string UrlHostText(const std::string& address);
