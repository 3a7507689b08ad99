#include "app/hooks.h"

namespace pushdesk {

void wire_posts_actions(MainWindow& /*window*/) {}

}  // namespace pushdesk
