// An address as the host part of a URL, and the address Quick Launch opens for what was
// typed into the Fast IP box. Both editions hand the same text to their opener.
#pragma once
#include <string>

// An IPv6 address goes in brackets, its zone's "%" written "%25" (RFC 3986, RFC 6874);
// anything else (an IPv4 address, a name, "name:port" as typed into the Fast IP box) is
// left as it is: "2001:db8::1" -> "[2001:db8::1]", "fe80::1%eth0" -> "[fe80::1%25eth0]",
// "198.18.0.1" -> "198.18.0.1". Text already in brackets is left alone.
std::string UrlHostText(const std::string& address);

// "http://" + the typed text (UTF-8), kept as typed: an IPv6 address bracketed as
// UrlHostText does, every byte a URL cannot hold percent-encoded (blanks, quotes, "<>\^`{|}",
// controls, non-ASCII, a "%" that starts no escape). Text that already begins with "http://"
// or "https://" keeps its scheme rather than getting a second one. Empty when there is
// nothing to open: no text, blanks only, or a scheme alone.
std::string QuickLaunchUrl(const std::string& typed);
