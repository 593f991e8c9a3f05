#include "redirectcontroller.h"

#include "loginsupport.h"
#include "requestcontext.h"

RedirectController::RedirectController(std::uint16_t httpsPort)
{
    addEndpoint("catchAll", "GET", "/*", [httpsPort](RequestContext& request) {
        request.answerText(301, "");
        request.setHeader("Location", getHttpsRedirectUrl(request, httpsPort));
    });
}
