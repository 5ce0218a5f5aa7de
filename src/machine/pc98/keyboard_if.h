// The keyboard interface: the 8251 serial controller that receives the keyboard's make and break
// codes, data at port 41h, status and command at port 43h. The keyboard raises IRQ 1 while a code
// waits (pic.h); the BIOS's key-group service reads the CAPS lock it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc98 {

struct KeyboardIf {
    static constexpr size_t kQueue = 64;  // codes the host may post ahead of the program
    std::deque<int> rx;      // received codes; -1 marks a receive error
    int data = 0xFF;         // port 41h: the code of the interrupt under way
    bool error_now = false;  // the code under way came with a receive error
    bool caps_locked = false;

    void post(int code) {
        if (rx.size() < kQueue) rx.push_back(code);
    }
    // Takes the next received code into the data register.
    void receive() {
        int code = rx.front();
        rx.pop_front();
        error_now = code < 0;
        data = code < 0 ? 0xFF : code;
    }
    // Port 43h read: TxRDY, TxEMPTY, RxRDY while a code is being received, and the parity,
    // overrun and framing error bits of a bad reception.
    uint8_t status(bool receiving) const {
        uint8_t s = 0x05;
        if (receiving) s |= 0x02;
        if (error_now) s |= 0x38;
        return s;
    }
    // Port 43h write: the error reset bit clears the error flags.
    void command(uint8_t v) {
        if (v & 0x10) error_now = false;
    }
};

}  // namespace pc98
