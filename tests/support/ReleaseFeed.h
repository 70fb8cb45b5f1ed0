#pragma once

#include "ReleaseSigner.h"
#include "update/UpdateCheck.h"

#include <QByteArray>
#include <QString>

// Release archives and signed feed entries made as the publisher makes them.
namespace ReleaseFeed {

// A ZIP holding "Quorin/" with an executable "quorin" (the given script) and
// "VERSION" (the version and a line feed).
QByteArray archive(const QString& version, const QByteArray& program = "#!/bin/sh\n");

// The feed entry for an archive, signed over its manifest.
UpdateCheck::ReleaseFile signedFile(const ReleaseSigner& signer, const QString& version, const QString& platform,
    const QString& name, const QByteArray& archive);

// A release with one file for the platform.
UpdateCheck::Release release(const QString& version, const QString& platform, const UpdateCheck::ReleaseFile& file);

// The release as version.json.
QByteArray json(const UpdateCheck::Release& release);

} // namespace ReleaseFeed
