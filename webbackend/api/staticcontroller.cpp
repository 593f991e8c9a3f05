#include "staticcontroller.h"

#include "apicontroller.h"
#include "config.h"
#include "logger.h"
#include "mimetypes.h"
#include "requestcontext.h"

namespace {

const char* const notImplemented = "Endpoint not implemented!";

void redirect(RequestContext& request, const std::string& location)
{
    request.answerText(302, "");
    request.setHeader("Location", location);
}

// What the route's trailing "*" matched.
std::string tail(const RequestContext& request, const std::string& prefix)
{
    const std::string& path = request.path();
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
}

} // namespace

StaticController::StaticController(std::shared_ptr<const Config> config)
    : m_config(std::move(config))
    , m_statics(m_config->staticFilePath.value_or(""), true)
{
    addEndpoint("Root", "GET", "/",
                [](RequestContext& request) { redirect(request, "/index.html"); });
    addEndpoint("Index", "GET", "/index.html/*", api::bind(this, &StaticController::index));
    addEndpoint("getStaticFiles", "GET", "/*", api::bind(this, &StaticController::staticFile));
    addEndpoint("handleUnimplementedPost", "POST", "/*",
                [](RequestContext& request) { request.answerText(404, notImplemented); });
}

void StaticController::_stream(RequestContext& request, const std::string& name,
                               const std::string& type, bool compressed)
{
    const auto file = m_statics.getFileStream(name);
    // Sent as stored: the server never compresses a body itself.
    request.answerStream(200, type, file->size(), [file](char* buffer, std::size_t count) {
        return file->read(buffer, count);
    });
    if (compressed)
        request.setHeader("Content-Encoding", "gzip");
}

void StaticController::index(RequestContext& request)
{
    const std::string rest = tail(request, "/index.html/");
    if (!rest.empty() && rest.find("login") == std::string::npos) {
        redirect(request, "/");
        return;
    }
    _stream(request, "index.html", "text/html", false);
}

void StaticController::staticFile(RequestContext& request)
{
    std::string name = tail(request, "/");
    if (name.compare(0, 3, "api") == 0) {
        request.answerText(404, notImplemented);
        return;
    }
    if (name.find("login") != std::string::npos) {
        redirect(request, "/index.html/" + name);
        return;
    }
    if (name.find('.') == std::string::npos) {
        redirect(request, "/index.html");
        return;
    }
    if (name.compare(0, 15, "assets/logo.png") == 0)
        name = "assets/oem/halvern.png";
    if (const std::size_t query = name.find('?'); query != std::string::npos)
        name.erase(query);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    bool compressed = false;
    if (m_config->compressedJS && extension == "js") {
        name += ".gz";
        logf(LogDebug, "BaseController", "Searching for compressed js file: %s", name.c_str());
        compressed = true;
    } else if (m_config->compressedCSS && extension == "css") {
        name += ".gz";
        logf(LogDebug, "BaseController", "Searching for compressed css file: %s", name.c_str());
        compressed = true;
    }
    _stream(request, name, getMimeType(extension), compressed);
}
