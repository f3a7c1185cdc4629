// Where nelvar-cli's output goes: standard output in the program, a string in tests.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

// Receives whole lines (or whole appended report texts); each call is written at once.
using TextSink = std::function<void(const std::string&)>;

// Writes each text to the stream and flushes it, so a pipe sees every line as it happens.
TextSink StreamSink(std::FILE* stream);
