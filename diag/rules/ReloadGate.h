// Reloads of a view that lets the event loop run while it reads (so that its maps repaint):
// a reload asked for meanwhile, by a tab shown again, a rescan after the settings were
// saved or a click, must not run inside the running one, which would clear the lists that
// the running one is still walking. It is kept instead, only the strongest of those asked
// for, and run once the running reload has ended.
#pragma once

#include <algorithm>
#include <utility>

namespace vesk::diag {

class CReloadGate {
public:
    // Runs run(level) now when no reload runs, and afterwards each reload asked for while
    // it ran; otherwise only notes `level` (a level above 0; a higher level is a reload
    // that covers the lower ones).
    template <typename Run>
    void request(int level, Run&& run) {
        if (_running) {
            _pending = std::max(_pending, level);
            return;
        }
        while (level > 0) {
            _running = true;
            try {
                run(level);
            } catch (...) {
                _running = false;
                _pending = 0;
                throw;
            }
            _running = false;
            level = std::exchange(_pending, 0);
        }
    }

    bool running() const { return _running; }
    int pending() const { return _pending; }

private:
    bool _running = false;
    int _pending = 0;
};

}  // namespace vesk::diag
