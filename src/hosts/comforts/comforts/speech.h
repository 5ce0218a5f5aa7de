// Self-voicing through speech-dispatcher, when its client library is installed: loaded at run
// time, so that the player neither needs it nor fails without it. The voice and the language are
// the user's speech-dispatcher settings.
#pragma once

#include <memory>
#include <string>

namespace host {

class Speech {
public:
    // A connection to speech-dispatcher, or nullptr (quietly) when there is none to be had.
    static std::unique_ptr<Speech> open();
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;
    // Speaks the text (UTF-8), cutting short whatever is still being spoken.
    void say(const std::string& utf8);

private:
    Speech() = default;
    void* lib_ = nullptr;
    void* conn_ = nullptr;
    int (*say_)(void*, int, const char*) = nullptr;
    int (*cancel_)(void*) = nullptr;
    void (*close_)(void*) = nullptr;
};

}  // namespace host
