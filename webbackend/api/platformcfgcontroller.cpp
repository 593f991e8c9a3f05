#include "platformcfgcontroller.h"

#include "config.h"
#include "logger.h"
#include "platformdtos.h"
#include "settingsfile.h"
#include "ubootenv.h"

namespace {

// The longest serial number or date that goes into the boot environment.
constexpr qsizetype maxIdentityLength = 64;

void refuse(RequestContext& request, const char* message)
{
    dto::answer(request, 400, dto::String(QString::fromLatin1(message)));
}

bool isEmpty(const dto::String& value)
{
    return !value || value->isEmpty();
}

// They become lines of the environment file: no control characters, no "=", bounded.
bool isIdentityText(const QString& text)
{
    if (text.size() > maxIdentityLength)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('='))
            return false;
    }
    return true;
}

QString envText(const UbootEnv& env, const char* key)
{
    return QString::fromStdString(env.get(key));
}

// A serial number or date: refused before any bus call, else stored and echoed.
template <typename Dto>
void storeIdentity(RequestContext& request, UbootEnv& env, dto::String Dto::*field, const char* key,
                   const char* missing, const char* invalid)
{
    const auto body = api::readJsonBody<Dto>(request);
    const dto::String& value = (*body).*field;
    if (isEmpty(value))
        return refuse(request, missing);
    if (!isIdentityText(*value))
        return refuse(request, invalid);
    env.set(key, value->toStdString());
    auto reply = Dto::createShared();
    (*reply).*field = value;
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

} // namespace

PlatformcfgController::PlatformcfgController(std::shared_ptr<const Config> config,
                                             std::shared_ptr<UbootEnv> env)
    : m_config(std::move(config))
    , m_env(std::move(env))
    , m_vendors{"Orvex", "Orvex E-Mobility", "Halvern", "Velmar", "Tarsk", "Dunmere"}
{
    const auto oem = [this](std::string name, std::string method, std::string path,
                            void (PlatformcfgController::*handler)(RequestContext&)) {
        api::addOemAuthLevel(addEndpoint(std::move(name), std::move(method), std::move(path),
                                         api::bind(this, handler)));
    };
    oem("GetApiPlatformcfgGetvendorlist", "GET", "/api/platformcfg/getVendorList",
        &PlatformcfgController::getVendorList);
    oem("GetApiPlatformcfgGetvendormodellist", "GET", "/api/platformcfg/getVendorModelList",
        &PlatformcfgController::getVendorModelList);
    addEndpoint("GetApiPlatformcfgGetvendor", "GET", "/api/platformcfg/getvendor",
                api::bind(this, &PlatformcfgController::getVendor));
    oem("PostApiPlatformcfgSetvendor", "POST", "/api/platformcfg/setvendor",
        &PlatformcfgController::setVendor);
    addEndpoint("GetApiPlatformcfgGetmodel", "GET", "/api/platformcfg/getmodel",
                api::bind(this, &PlatformcfgController::getModel));
    oem("PostApiPlatformcfgSetmodel", "POST", "/api/platformcfg/setmodel",
        &PlatformcfgController::setModel);
    oem("PostApiPlatformcfgSetserialno", "POST", "/api/platformcfg/setserialno",
        &PlatformcfgController::setSerialNo);
    oem("PostApiPlatformcfgSetmfgdate", "POST", "/api/platformcfg/setmfgdate",
        &PlatformcfgController::setMfgDate);
    addEndpoint("GetApiPlatformcfgGet", "GET", "/api/platformcfg/get",
                api::bind(this, &PlatformcfgController::get));
    oem("PostApiPlatformcfgUpdate", "POST", "/api/platformcfg/update",
        &PlatformcfgController::update);
    addEndpoint("GetApiPlatformcfgDownload", "GET", "/api/platformcfg/download",
                api::bind(this, &PlatformcfgController::download));
    oem("PostApiPlatformcfgUpload", "POST", "/api/platformcfg/upload",
        &PlatformcfgController::upload);
}

std::string PlatformcfgController::platformIni() const
{
    return m_config->platformIni.value_or("");
}

QString PlatformcfgController::currentModel() const
{
    return dto::modelText(envText(*m_env, "model"), envText(*m_env, "modelversion"));
}

QStringList PlatformcfgController::vendorModels() const
{
    const QString vendor = envText(*m_env, "vendor");
    if (vendor == QLatin1String("Velmar"))
        return {"PX3", "PX4"};
    if (vendor == QLatin1String("Tarsk"))
        return {"TARSK ONE"};
    if (vendor == QLatin1String("Dunmere"))
        return {"PX310", "PX410"};
    QStringList models{"KTR100", "KTR75", "Halvern Arc, v1"};
    if (vendor != QLatin1String("Halvern"))
        models << "Halvern Arc, v2"
               << "Halvern Arc, v3"
               << "Halvern Arc, v3m"
               << "HGM100, v1";
    const QString current = currentModel();
    if (current.contains(QLatin1String("NIA")))
        models << current;
    return models;
}

void PlatformcfgController::getVendorList(RequestContext& request)
{
    auto reply = VendorListDto::createShared();
    reply->vendors.emplace();
    for (const QString& vendor : m_vendors)
        reply->vendors->push_back(vendor);
    dto::answer(request, 200, reply);
}

void PlatformcfgController::getVendorModelList(RequestContext& request)
{
    auto reply = VendorModelListDto::createShared();
    reply->models.emplace();
    for (const QString& model : vendorModels())
        reply->models->push_back(model);
    dto::answer(request, 200, reply);
}

void PlatformcfgController::getVendor(RequestContext& request)
{
    auto reply = VendorDto::createShared();
    reply->vendor = envText(*m_env, "vendor");
    dto::answer(request, 200, reply);
}

void PlatformcfgController::setVendor(RequestContext& request)
{
    const auto body = api::readJsonBody<SetVendorDto>(request);
    if (isEmpty(body->vendor))
        return refuse(request, "no vendor set");
    if (!m_vendors.contains(*body->vendor))
        return refuse(request, "invalid vendor set");
    m_env->set("vendor", body->vendor->toStdString());
    auto reply = SetVendorDto::createShared();
    reply->vendor = body->vendor;
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void PlatformcfgController::getModel(RequestContext& request)
{
    auto reply = ModelDto::createShared();
    reply->model = currentModel();
    dto::answer(request, 200, reply);
}

void PlatformcfgController::setModel(RequestContext& request)
{
    const auto body = api::readJsonBody<SetModelDto>(request);
    if (isEmpty(body->model))
        return refuse(request, "no model set");
    const QString posted = *body->model;
    if (!vendorModels().contains(posted)) {
        logf(LogError, "_setModel", "Model \"%s\" not set! Was not found in list of known models.",
             posted.toUtf8().constData());
        return refuse(request, "invalid model set");
    }
    QString model = posted;
    QString version = QStringLiteral("N/A");
    const QStringList pieces = posted.split(QLatin1Char(','));
    if (pieces.size() == 2) {
        model = pieces[0];
        version = pieces[1].trimmed();
    }
    m_env->set("model", model.toStdString());
    m_env->set("modelversion", version.toStdString());
    auto reply = SetModelDto::createShared();
    reply->model = model;
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void PlatformcfgController::setSerialNo(RequestContext& request)
{
    storeIdentity<SetSerialNoDto>(request, *m_env, &SetSerialNoDto::serialno, "serialno",
                                  "no serial number set", "invalid serial number set");
}

void PlatformcfgController::setMfgDate(RequestContext& request)
{
    storeIdentity<SetMfgDateDto>(request, *m_env, &SetMfgDateDto::mfgdate, "mfgdate",
                                 "no Manufacture date set", "invalid Manufacture date set");
}

void PlatformcfgController::get(RequestContext& request)
{
    api::answerIniView(request, platformIni());
}

void PlatformcfgController::update(RequestContext& request)
{
    api::mergeIniBody(request, platformIni(), SettingsFile::Platform);
}

void PlatformcfgController::download(RequestContext& request)
{
    api::answerFileDownload(request, platformIni());
}

void PlatformcfgController::upload(RequestContext& request)
{
    api::replaceFromUpload(request, platformIni(), "PostApiPlatformcfgUpload",
                           SettingsFile::Platform);
}
