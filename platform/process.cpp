// Process start: what every program of the system sets before its first file.
#include <csignal>

#include "platform.h"

namespace kelmo::platform {

void ignore_file_size_signal() noexcept { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kelmo::platform
