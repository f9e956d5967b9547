#include "foundation/ISOInfoEx.h"

#include "foundation/KTime.h"

namespace FileSys::ISOLib {

namespace {

template <std::size_t N>
void ApplyText(KString& out, const char16_t (&field)[N]) {
    if (!IsNotSetText(field)) {
        out = KString(RecordText(field));
    }
}

void ApplySwitch(bool& out, std::uint8_t value) {
    if (value != kNotSetSwitch) {
        out = value != 0;
    }
}

std::uint8_t Switch(bool value) {
    return value ? 1 : 0;
}

} // namespace

ISOInfoEx::ISOInfoEx() {
    for (ISODatedEntry* entry : {&creation, &modification, &expiration, &effective}) {
        SetFileTimeNow(entry->date.Time);
    }
}

void ISOInfoEx::ApplyApiRecord(const tagISOInfoEx& record) {
    ApplyText(abstractFile, record.ISOAbstractFileIdentifier);
    ApplyText(application, record.ISOApplicationIdentifier);
    ApplyText(bibliographic, record.ISOBiblioIdentifier);
    ApplyText(legalNotice, record.ISOCopyrightFileIdentifier);
    ApplyText(dataPreparer, record.ISODataPreparerIdentifier);
    ApplyText(publisher, record.ISOPublisherIdentifier);
    ApplyText(volumeSet, record.ISOSetIdentifier);
    ApplyText(system, record.ISOSystemIdentifier);
    ApplySwitch(addSuffix, record.ISOAddSuffix);
    const std::int32_t newLevel = record.ISOLevel;
    if (newLevel >= ISOLevel1 && newLevel <= ISOLevelRomeo) {
        level = newLevel;
    }
    ApplySwitch(allowManyDirectories, record.ISOAllowManyDirectories);
    ApplySwitch(allowLowerCaseNames, record.ISOAllowLowercaseNames);
    ApplySwitch(allowLongISONames, record.ISOAllowLongISO9660Names);
    ApplySwitch(allowLongJolietNames, record.ISOAllowLongJolietNames);
    ApplySwitch(creation.use, record.ISOUseCreationDateTime);
    ApplySwitch(modification.use, record.ISOUseModificationDateTime);
    ApplySwitch(expiration.use, record.ISOUseExpirationDateTime);
    ApplySwitch(effective.use, record.ISOUseEffectiveDateTime);
    creation.date = record.ISOCreationDateTime;
    modification.date = record.ISOModificationDateTime;
    expiration.date = record.ISOExpirationDateTime;
    effective.date = record.ISOEffectiveDateTime;
}

void ISOInfoEx::ToApiRecord(tagISOInfoEx& record) const {
    SetRecordText(record.ISOAbstractFileIdentifier, abstractFile.View());
    SetRecordText(record.ISOApplicationIdentifier, application.View());
    SetRecordText(record.ISOBiblioIdentifier, bibliographic.View());
    SetRecordText(record.ISOCopyrightFileIdentifier, legalNotice.View());
    SetRecordText(record.ISODataPreparerIdentifier, dataPreparer.View());
    SetRecordText(record.ISOPublisherIdentifier, publisher.View());
    SetRecordText(record.ISOSetIdentifier, volumeSet.View());
    SetRecordText(record.ISOSystemIdentifier, system.View());
    record.ISOAddSuffix = Switch(addSuffix);
    record.ISOLevel = level;
    record.ISOAllowManyDirectories = Switch(allowManyDirectories);
    record.ISOAllowLowercaseNames = Switch(allowLowerCaseNames);
    record.ISOAllowLongISO9660Names = Switch(allowLongISONames);
    record.ISOAllowLongJolietNames = Switch(allowLongJolietNames);
    record.ISOUseCreationDateTime = Switch(creation.use);
    record.ISOCreationDateTime = creation.date;
    record.ISOUseModificationDateTime = Switch(modification.use);
    record.ISOModificationDateTime = modification.date;
    record.ISOUseExpirationDateTime = Switch(expiration.use);
    record.ISOExpirationDateTime = expiration.date;
    record.ISOUseEffectiveDateTime = Switch(effective.use);
    record.ISOEffectiveDateTime = effective.date;
}

} // namespace FileSys::ISOLib
