#pragma once
// The program's own resources, one alias per resource: ":/<TYPE>/<id>".
#include <QByteArray>
#include <QString>

namespace qv {

QString resourcePath(const char *type, int id);
// The bytes of a resource; empty when it is missing.
QByteArray loadResource(const char *type, int id);

} // namespace qv
