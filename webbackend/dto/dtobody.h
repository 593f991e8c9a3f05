#pragma once

#include "dtoclass.h"
#include "httperror.h"
#include "requestcontext.h"

#include <string>

namespace dto {

// The longest data-object body read.
inline constexpr std::size_t maxBodySize = 1024 * 1024;

// The request's body as an object of class X, before the endpoint works: 400 "Missing valid
// body parameter '<name>'" for null or an empty body, 500 with the parser's message otherwise.
template <typename X>
std::shared_ptr<X> readBody(RequestContext& request, const char* name,
                            std::size_t limit = maxBodySize)
{
    const QByteArray text = QByteArray::fromStdString(request.body(limit));
    auto object = std::make_shared<X>();
    const ReadResult result = parseObjectText(text, *object);
    if (result.error)
        throw HttpError(400, result.error->message.toStdString());
    if (result.isNull)
        throw HttpError(400, std::string("Missing valid body parameter '") + name + "'");
    return object;
}

// A data-object (or composite) answer, Content-Type application/json.
template <typename T>
void answer(RequestContext& request, int status, const T& value, bool skipNulls = false)
{
    request.answerJson(status, toJson(value, skipNulls).toStdString());
}

} // namespace dto
