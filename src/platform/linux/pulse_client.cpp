/*
 * Turns an identity and a role into libpulse properties and makes a context with them on the
 * caller's main loop; empty values are left unset, and the caller connects the context and later
 * unrefs it.
 */
#include "platform/linux/pulse_client.h"

#include <pulse/context.h>
#include <pulse/proplist.h>

namespace parlune {

pa_context* newPulseContext(pa_mainloop_api* api, const PulseClientIdentity& identity, const char* role) {
  pa_proplist* props = pa_proplist_new();
  if (!props) return nullptr;
  if (!identity.id.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, identity.id.c_str());
  if (!identity.name.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, identity.name.c_str());
  if (role && *role) pa_proplist_sets(props, "application.component", role);
  pa_context* context = pa_context_new_with_proplist(api, nullptr, props);
  pa_proplist_free(props);
  return context;
}

}  // namespace parlune
