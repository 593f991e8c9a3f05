#include "redirectcontroller.h"

#include "loginsupport.h"
#include "requestcontext.h"

RedirectController::RedirectController()
{
    addEndpoint("catchAll", "GET", "/*", [](RequestContext& request) {
        request.answerText(301, "");
        request.setHeader("Location", getHttpsRedirectUrl(request));
    });
}
