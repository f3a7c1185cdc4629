#include "cli/TextSink.h"

TextSink StreamSink(std::FILE* stream)
{
    return [stream](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    };
}
