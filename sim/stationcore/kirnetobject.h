#pragma once

#include "simobject.h"

#include <QList>
#include <QVariantMap>

// "/com/orvex/vantrel/Kirnet": the five role and limiter properties are set with SetProperty on
// com.orvex.vantrel.kirnet; G100TimeUntilReset answers the preset "TimeUntilReset", and the
// three lists the preset texts "Breaches", "Locks", "ExternalMeters" of org.vantrel.sim.Kirnet:
// records separated by ";", fields "key=value" by "," (whole numbers travel as 64-bit
// integers). A refused reset is set with SetAnswer.
class KirnetObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(bool IsController READ isController)
    Q_PROPERTY(bool UsesMil READ usesMil)
    Q_PROPERTY(bool MilIsLocked READ milIsLocked)
    Q_PROPERTY(bool MilIsPermanentLocked READ milIsPermanentLocked)
    Q_PROPERTY(bool MilCanReset READ milCanReset)
public:
    explicit KirnetObject(QObject* parent = nullptr);

    bool isController() const;
    bool usesMil() const;
    bool milIsLocked() const;
    bool milIsPermanentLocked() const;
    bool milCanReset() const;

public Q_SLOTS:
    void G100ResetFailure();
    void G100ResetPermanentLock();
    int G100TimeUntilReset();
    QList<QVariantMap> G100Breaches();
    QList<QVariantMap> G100Locks();
    QList<QVariantMap> ExternalMetersStatus();

private:
    bool _flag(const char* name) const;
    QList<QVariantMap> _records(const char* preset) const;
};
