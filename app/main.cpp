#include "lifecycle/vantorixitapplication.h"

int main(int argc, char **argv)
{
    vx::VantorixItApplication app(argc, argv);
    return app.run();
}
