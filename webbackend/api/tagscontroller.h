#pragma once

#include "apicontroller.h"

#include <memory>
#include <string>

class Config;
class DBusInterfaces;
class IdTagDTO;

// The station's local tag list, its file form, the programming tags of the settings file and
// the tag-programming mode. Changes only on a station without a central system.
class TagsController : public UserLevelApiController {
public:
    TagsController(std::shared_ptr<DBusInterfaces> interfaces,
                   std::shared_ptr<const Config> config);

private:
    void getList(RequestContext& request);
    void download(RequestContext& request);
    void upload(RequestContext& request);
    void addTag(RequestContext& request);
    void removeTag(RequestContext& request);
    void addProgTag(RequestContext& request);
    void getProgTagList(RequestContext& request);
    void removeProgTag(RequestContext& request);
    void enterTagProgMode(RequestContext& request);
    void exitTagProgMode(RequestContext& request);

    // The settings file names no backend protocol; 500 "Resource not found" without the key.
    bool _isStandaloneMode() const;
    // The "jsonStr" body read whole, then the stand-alone test; null for an answered refusal.
    std::shared_ptr<IdTagDTO> _changeRequest(RequestContext& request);
    // Adds or removes the stored id in "General"/"progtags", the file replaced under its lock
    // only when the list changed.
    void _editProgTags(const std::string& id, bool add);
    std::string _vantrelIni() const;

    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
};
