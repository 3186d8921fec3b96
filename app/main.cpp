// quorvane: the firmware upgrade tool's window.
#include "app/quorvane_dlg.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The tool scales itself by the screen's resolution; Qt's own scaling stays off.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    int result = 0;
    {
        qv::CQuorvaneDlg dlg;
        dlg.OnInitDialog();
        if (!dlg.instanceRefused()) {
            dlg.show();
            dlg.exec();
        }
        dlg.shutdown();
    }
    return result;
}
