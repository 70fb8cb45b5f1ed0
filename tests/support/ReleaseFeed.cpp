/*
 * Builds a release step by step: archive packs the program, signedFile describes and signs that
 * archive, release files the entry under its platform, and json serialises the result. The version
 * and platform given to release should be those that were signed.
 */
#include "ReleaseFeed.h"

#include "ZipWriter.h"
#include "base/SHA256.h"
#include "update/SelfUpdate.h"

#include <QJsonDocument>

namespace ReleaseFeed {

QByteArray archive(const QString& version, const QByteArray& program)
{
    ZipWriter zip;
    zip.addFolder(QStringLiteral("Quorin"));
    // The modes are octal Unix ones: a regular file with execute permission here, one without for
    // VERSION.
    zip.addFile(QStringLiteral("Quorin/quorin"), program, 8, 0100755);
    zip.addFile(QStringLiteral("Quorin/VERSION"), version.toUtf8() + '\n', 0, 0100644);
    return zip.finish();
}

UpdateCheck::ReleaseFile signedFile(const ReleaseSigner& signer, const QString& version, const QString& platform,
    const QString& name, const QByteArray& archive)
{
    UpdateCheck::ReleaseFile file;
    file.name = name;
    file.size = archive.size();
    file.sha256 = SHA256::hex(archive);
    // Signed last, because the manifest is made from the entry: name, size and digest must be set
    // by now, while the signature is still empty.
    file.signature = signer.sign(SelfUpdate::manifest(version, platform, file));
    return file;
}

UpdateCheck::Release release(const QString& version, const QString& platform, const UpdateCheck::ReleaseFile& file)
{
    UpdateCheck::Release r;
    r.version = version;
    r.files = std::map<QString, UpdateCheck::ReleaseFile>{{platform, file}};
    return r;
}

QByteArray json(const UpdateCheck::Release& release)
{
    return QJsonDocument(release.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace ReleaseFeed
