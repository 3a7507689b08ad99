#include "app/hooks.h"

namespace pushdesk {

void wire_service_actions(MainWindow& /*window*/) {}

}  // namespace pushdesk
