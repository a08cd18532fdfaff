// pixreel: the batch downloader's window.
#include <QApplication>

#include "app/window/fm_index.h"
#include "sockets/socket_support.h"

int main(int argc, char** argv) {
  pixreel::StartSocketSupport();
  int status = 0;
  {
    QApplication app(argc, argv);
    pixreel::TfmIndex fmIndex;
    fmIndex.show();
    status = app.exec();
  }
  pixreel::StopSocketSupport();
  return status;
}
