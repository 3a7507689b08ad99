/*
 * Starts libgsf once per process, silences the log of libgsf and GLib-GObject, and supplies the
 * deleter that releases the GObjects held by the GsfInput and GsfInfile pointers.
 */
#include "posts/gsf_support.h"

#include <gsf/gsf-utils.h>

#include <mutex>

namespace pushdesk {

namespace {

// Drops every message it is given, whatever the domain or level.
void quiet_log(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* /*message*/,
               gpointer /*data*/) {}

}  // namespace

void GObjectUnref::operator()(void* object) const {
    if (object != nullptr) {
        g_object_unref(object);
    }
}

void init_gsf() {
    static std::once_flag once;
    // Repeated or concurrent calls run the set-up only once.
    std::call_once(once, [] {
        gsf_init();
        const auto levels =
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip", "GLib-GObject"}) {
            g_log_set_handler(domain, levels, quiet_log, nullptr);
        }
    });
}

}  // namespace pushdesk
