#include "app/shell/quillary_app.h"

int main(int argc, char* argv[]) {
    auto app = quillary::shell::QuillaryApp::create();
    return app->run(argc, argv);
}
