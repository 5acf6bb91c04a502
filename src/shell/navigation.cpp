// What the web view may load: the stored page (and the development server's
// pages while one is in use) and what those pages make themselves (blank
// frames, blob and data frames). Web and mail links go to the desktop;
// everything else is refused.
#include <shell/navigation_rules.h>

#include "opener.h"
#include "shell_app.h"

namespace shell {

gboolean ShellApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && page_may_load(uri, self->origins_)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (self->setup_.services.opener && is_external_url(uri) &&
        webkit_navigation_action_is_user_gesture(action)) {
        open_external_url(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace shell
