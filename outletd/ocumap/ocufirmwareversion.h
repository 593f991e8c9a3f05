#pragma once

#include <QString>
#include <QtGlobal>

// A control unit's firmware version as the unit reports it: a version word up to 255 is the
// short form (minor and patch nibbles); above 255 it is the long form (major and minor bytes)
// completed by an additional patch number and an abbreviated source revision.
class OcuFirmwareVersion {
public:
    OcuFirmwareVersion() = default;
    // The long-form extras are ignored for a short-form word.
    static OcuFirmwareVersion fromRegisters(quint16 rawWord, quint16 additionalPatch = 0,
                                            const QString& sourceRevision = {});

    quint16 rawWord() const { return m_rawWord; }
    quint8 minor() const { return m_minor; }
    quint8 major() const { return m_major; }
    quint8 patch() const { return m_patch; }
    quint16 additionalPatch() const { return m_additionalPatch; }
    QString sourceRevision() const { return m_sourceRevision; }
    bool isLongForm() const { return m_rawWord > 0xff; }
    // All zero: no version known.
    bool isNull() const;

    // "v1.2.3", or for the long form "v<major>.<minor>.<additional>-g<revision>".
    QString toString() const;

    // Compares what the unit reports: the word, the additional number and the revision text.
    bool operator==(const OcuFirmwareVersion& other) const;

private:
    quint16 m_rawWord = 0;
    quint8 m_minor = 0;
    quint8 m_major = 0;
    quint8 m_patch = 0;
    quint16 m_additionalPatch = 0;
    QString m_sourceRevision;
};
