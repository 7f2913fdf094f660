#include "main/register.hpp"

#include "main/environment_commands.hpp"

namespace vellora::app {

void attach_all_commands(Dispatcher& dispatcher) {
  attach_environment_commands(dispatcher);
}

StartUp start_up_hooks() {
  return StartUp{};
}

}  // namespace vellora::app
