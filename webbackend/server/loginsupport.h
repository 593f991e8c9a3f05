#pragma once

#include <string>

class RequestContext;

// "https://", the request's host without its port, and the target as received.
std::string getHttpsRedirectUrl(const RequestContext& request);
