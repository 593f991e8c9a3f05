#include "loginsupport.h"

#include "requestcontext.h"

std::string getHttpsRedirectUrl(const RequestContext& request)
{
    std::string host = request.header("Host");
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos)
        host.erase(colon);
    return "https://" + host + request.target();
}
