#include "camera/KorvistaClient.h"

struct KorvistaClient::Impl {};

KorvistaClient::KorvistaClient(std::shared_ptr<Configuration> configuration)
    : CommClient(std::move(configuration)), impl_(new Impl) {}

KorvistaClient::~KorvistaClient() = default;

void KorvistaClient::start() { CommClient::start(); }
void KorvistaClient::stop() { CommClient::stop(); }
bool KorvistaClient::startVideo(unsigned, bool, const std::string&) { return false; }
void KorvistaClient::stopVideo(unsigned) {}
bool KorvistaClient::getSingleImage(unsigned, bool, float) { return false; }
bool KorvistaClient::getMiniature(unsigned) { return true; }
bool KorvistaClient::sendCommand(unsigned, const std::string&, const std::string&) { return false; }
void KorvistaClient::onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType) {}
void KorvistaClient::onError(std::shared_ptr<VideoDecoder>, std::string) {}
void KorvistaClient::informationChanged(CameraInformationContainer*) {}
