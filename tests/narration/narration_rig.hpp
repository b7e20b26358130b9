/*
 * Runs a program on headless devices while a narration listens to their console, and keeps what it
 * tells as values that tests can compare. The devices from NarratedDevices carry its narration as
 * listener, and the narration tells its items to the Recorder, which stores them in order. A test
 * scripts the keyboard before the run and reads the recorder after it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrim/console/break_flag.hpp"
#include "kestrim/console/devices.hpp"
#include "kestrim/headless/headless.hpp"
#include "kestrim/narration/narration.hpp"

namespace kestrim::narration_test {

using Kind = narration::Narration::Kind;
using console::KeyWait;

// One item as a test compares it: what it tells, in which window, at which wait.
struct Said {
    Kind kind = Kind::opened;
    std::string header;
    KeyWait wait = KeyWait::none;
    std::string text;
    friend bool operator==(const Said&, const Said&) = default;
};

inline void PrintTo(const Said& s, std::ostream* os) {
    *os << narration::kind_name(s.kind) << " [" << s.header << "] at "
        << console::key_wait_name(s.wait) << ": \"" << s.text << '"';
}

// An item as it was told, kept whole.
struct Told {
    Said said;
    std::string window;
    console::TextAttribute colours;
    console::TextAttribute frame;
    // Position in the line being typed: 3 after "Pat", then 2 once the left arrow is pressed.
    std::size_t cursor = 0;
};

// Keeps every item it is told.
class Recorder final : public narration::Narration::Client {
public:
    void tell(const narration::Narration::Item& item) override {
        // The strings are copies, so a Told stays valid whatever becomes of the item after the
        // call.
        told.push_back({.said = {.kind = item.kind,
                                 .header = std::string(item.header),
                                 .wait = item.wait,
                                 .text = std::string(item.text)},
                        .window = std::string(item.window),
                        .colours = item.colours,
                        .frame = item.frame,
                        .cursor = item.cursor});
    }

    [[nodiscard]] std::vector<Said> said() const {
        std::vector<Said> out;
        out.reserve(told.size());
        for (const Told& t : told) {
            out.push_back(t.said);
        }
        return out;
    }

    std::vector<Told> told;
};

// Headless devices with a narration listening to the console they are handed to.
struct NarratedDevices {
    // The break request lives outside this object. One left by an earlier run would end this one,
    // hence the clearing at both ends.
    NarratedDevices() { console::clear_break_request(); }
    // The narration is bound to this rig's own recorder, and devices() hands out a pointer to that
    // narration, so the rig must stay in place and outlive the run.
    NarratedDevices(const NarratedDevices&) = delete;
    NarratedDevices& operator=(const NarratedDevices&) = delete;
    ~NarratedDevices() { console::clear_break_request(); }

    [[nodiscard]] console::Devices devices() {
        console::Devices d = headless.devices();
        d.listener = &narration;
        return d;
    }
    platform::ScriptedKeyboard& keys() { return headless.keyboard; }

    platform::HeadlessDevices headless;
    Recorder recorder;
    narration::Narration narration{recorder};
};

}  // namespace kestrim::narration_test
