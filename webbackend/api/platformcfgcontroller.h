#pragma once

#include "apicontroller.h"

#include <QStringList>

#include <memory>

class Config;
class UbootEnv;

// The platform identity in the boot environment (vendor, model, serial number, manufacturing
// date) and the platform settings file.
class PlatformcfgController : public UserLevelApiController {
public:
    PlatformcfgController(std::shared_ptr<const Config> config, std::shared_ptr<UbootEnv> env);

    // The models offered for the vendor stored now.
    QStringList vendorModels() const;

private:
    void getVendorList(RequestContext& request);
    void getVendorModelList(RequestContext& request);
    void getVendor(RequestContext& request);
    void setVendor(RequestContext& request);
    void getModel(RequestContext& request);
    void setModel(RequestContext& request);
    void setSerialNo(RequestContext& request);
    void setMfgDate(RequestContext& request);
    void get(RequestContext& request);
    void update(RequestContext& request);
    void download(RequestContext& request);
    void upload(RequestContext& request);

    QString currentModel() const;
    std::string platformIni() const;

    std::shared_ptr<const Config> m_config;
    std::shared_ptr<UbootEnv> m_env;
    const QStringList m_vendors;
};
