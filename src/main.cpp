// quen: the player. Host settings come from the environment (see README).
#include <cstdio>
#include <unistd.h>

#include "host/host_env.h"
#include "hw.h"
#include "shell/entry.h"
#include "shell/fatal.h"

int main(int argc, char** argv) {
    try {
        host::HostSetup setup = host::host_from_environment();
        pc98::Machine m(*setup.host, setup.config);
        attach_machine(&m);
        int status = 0;
        try {
            status = player_main(argc, argv);
        } catch (const FatalExit& e) {
            attach_machine(nullptr);
            std::fprintf(stderr, "%s(%d)\r\n", e.message.c_str(), int(e.code));
            status = 1;
        } catch (const pc98::PowerOff&) {
            status = 0;
        }
        std::fflush(stdout);
        return status;
    } catch (const pc98::HostAbort& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return e.status;
    }
}
