// The node configuration file: the configuration each station last reported of its outlets,
// so that the tree starts from it after a restart.
#include "knoutlet.h"

#include "logging.h"
#include "stationpaths.h"

#include <QFileInfo>
#include <QSettings>

#include <array>

namespace {
const QString OutletArray = QStringLiteral("outlet");
// Connectors are numbered from 1 and array entries from 0, so connectors 1 and 2 use entries 0 and
// 1.
constexpr int OutletsPerStation = 2;

// In the order they are written.
const std::array<const char*, 9> Keys = {"rating",       "min_allowed",  "connected_l1",
                                         "connected_l2", "connected_l3", "primary_phase",
                                         "switching",    "platform",     "outlet_type"};
} // namespace

// Compares the stored entry with the current values first and writes only on a difference, so
// repeated reports of the same configuration leave the file alone. True means that the file holds
// the values, whether or not this call wrote them.
bool KnOutlet::writeNodeConfig() const
{
    QSettings settings(StationPaths::kirnetNodeConfigFile(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    // The configured minimum: a feedback scheduler's temporary override is no configuration.
    const std::array<int, 9> values = {rating(),
                                       m_minAllowed,
                                       hasPhase(Phase::L1) ? 1 : 0,
                                       hasPhase(Phase::L2) ? 1 : 0,
                                       hasPhase(Phase::L3) ? 1 : 0,
                                       int(m_primaryPhase),
                                       m_phaseSwitching ? 1 : 0,
                                       m_platform,
                                       int(m_outletType)};

    settings.beginGroup(name());
    const int size = settings.beginReadArray(OutletArray);
    // An array of another size is rewritten even if this connector's own values match.
    bool unchanged = size == OutletsPerStation;
    if (unchanged) {
        settings.setArrayIndex(m_evseId - 1);
        for (std::size_t i = 0; i < Keys.size() && unchanged; ++i) {
            const QVariant stored = settings.value(QLatin1String(Keys[i]));
            bool ok = false;
            // A failed conversion yields 0, which would match a real value of 0, so ok has to be
            // tested as well. An outlet type stored as text therefore counts as changed and is
            // replaced by its number.
            unchanged = stored.isValid() && stored.toInt(&ok) == values[i] && ok;
        }
    }
    settings.endArray();
    if (unchanged) {
        settings.endGroup();
        return true;
    }

    // Giving the size keeps it at 2 whichever connector is written. Only the keys of this
    // connector's entry are set; those of the other one stay.
    settings.beginWriteArray(OutletArray, OutletsPerStation);
    settings.setArrayIndex(m_evseId - 1);
    for (std::size_t i = 0; i < Keys.size(); ++i)
        settings.setValue(QLatin1String(Keys[i]), values[i]);
    settings.endArray();
    settings.endGroup();
    // Settings are written out lazily, so the status shows a failed write only after the sync.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// False means that nothing was applied. Once the connector's entry is found the result is true,
// even if single values are refused, and a key that is absent leaves the outlet's present value as
// it is.
bool KnOutlet::readNodeConfig()
{
    const QString path = StationPaths::kirnetNodeConfigFile();
    // QSettings reports no error for a file that does not exist, so this has to be asked
    // separately.
    if (!QFileInfo::exists(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    settings.beginGroup(name());
    const int size = settings.beginReadArray(OutletArray);
    // Connector 2 needs at least two entries; with a size of 1 it has no stored configuration. The
    // lower bound keeps the index below from becoming negative.
    if (size < m_evseId || m_evseId < 1)
        return false;
    settings.setArrayIndex(m_evseId - 1);

    const auto has = [&settings](const char* key) {
        return settings.contains(QLatin1String(key));
    };
    const auto number = [&settings](const char* key) {
        return settings.value(QLatin1String(key)).toInt();
    };
    // A value no outlet can have is dropped; the rest of the entry still applies.
    const auto refuse = [this](const char* key, int value) {
        qCWarning(lcKnServerOutlet)
            << "readNodeConfig"
            << "Ignoring" << key << value << "of station" << name() << "connector" << m_evseId;
    };

    if (has("rating")) {
        if (number("rating") < 0)
            refuse("rating", number("rating"));
        else
            setRating(number("rating"));
    }
    if (has("min_allowed")) {
        if (number("min_allowed") < 0)
            refuse("min_allowed", number("min_allowed"));
        else
            setMinAllowedCurrent(number("min_allowed"));
    }
    if (has("connected_l1"))
        setPhaseConnected(Phase::L1, number("connected_l1") != 0);
    if (has("connected_l2"))
        setPhaseConnected(Phase::L2, number("connected_l2") != 0);
    if (has("connected_l3"))
        setPhaseConnected(Phase::L3, number("connected_l3") != 0);
    if (has("switching"))
        setPhaseSwitching(number("switching") != 0);
    if (has("primary_phase")) {
        const int phase = number("primary_phase");
        // The number is cast to Phase below, so values outside 0 to 3 are stopped before the cast.
        if (phase < 0 || phase > 3)
            refuse("primary_phase", phase);
        else
            setPrimaryPhase(Phase(phase));
    }
    if (has("platform"))
        setPlatform(number("platform"));
    if (has("outlet_type")) {
        const QString text = settings.value(QStringLiteral("outlet_type")).toString();
        bool ok = false;
        const int type = text.toInt(&ok);
        // The writer stores the type as a number, which is taken over directly when it lies in the
        // enum's range. Other content, including a number out of range, goes to setOutletType as
        // text.
        if (ok && type >= int(OutletType::EVSE) && type <= int(OutletType::UNKNOWN))
            m_outletType = OutletType(type);
        else
            setOutletType(text);
    }
    return true;
}
