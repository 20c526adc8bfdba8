// The control's pictures: drawn by its world process into the picture memory and copied
// out band by band, or only the background while no world is loaded.
#include "platform/worldviewer/Control.h"
#include "platform/worldviewer/ShownText.h"
#include "platform/worldviewer/Png.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace worldviewer::detail {

namespace {

bool pictureAnswered(const Reply& reply, std::string* error) {
    if (reply.status == Status::ok) return true;
    message::Text said;
    *error = readAnswer(reply, &said) ? shownText(said.text) : "the picture could not be drawn";
    return false;
}

// As OpenGL turns a clear colour into bytes.
std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// A size of 0 asks for the control's own: its window's, else the state record's.
void ControlCore::pictureSize(int* width, int* height) const {
    if (*width > 0 && *height > 0) return;
    *width = extentWidth_ > 0 ? extentWidth_ : state_.width;
    *height = extentHeight_ > 0 ? extentHeight_ : state_.height;
}

// IWorldImage
HRESULT Pictures::Render(int width, int height, std::vector<std::uint8_t>* rgba) {
    if (!rgba) return E_POINTER;
    std::string error;
    return draw(width, height, rgba, &error) ? S_OK : E_FAIL;
}
HRESULT Pictures::WritePng(const char* path, int width, int height, std::string* error) {
    std::string problem;
    std::vector<std::uint8_t> rgba;
    pictureSize(&width, &height);
    bool ok = path && draw(width, height, &rgba, &problem) &&
              detail::writePng(path, rgba, width, height, &problem);
    if (ok) return S_OK;
    if (error) *error = path ? problem : "Can't write picture: no file name given";
    return E_FAIL;
}
// IWorldPictureAhead
HRESULT Pictures::AskPicture(int width, int height) {
    std::string error;
    return ask(width, height, &error) ? S_OK : E_FAIL;
}
HRESULT Pictures::TakePicture(std::vector<std::uint8_t>* rgba, std::string* error) {
    if (!rgba) return E_POINTER;
    if (!asked_.pending) return E_FAIL;
    std::string problem;
    if (take(rgba, &problem)) return S_OK;
    if (error) *error = problem;
    return E_FAIL;
}

HRESULT Pictures::PictureReady() {
    return !asked_.pending || !asked_.link || asked_.link->answered(asked_.bytes / asked_.rowBytes) ? S_OK : S_FALSE;
}
HRESULT Pictures::ViewPicture(const std::uint8_t** pixels, std::size_t* bytes, std::string* error) {
    if (!pixels || !bytes) return E_POINTER;
    if (!asked_.pending) return E_FAIL;
    std::string problem;
    if (view(pixels, bytes, &problem)) return S_OK;
    if (error) *error = problem;
    return E_FAIL;
}

HRESULT Pictures::LendPicture(const std::uint8_t** pixels, std::size_t* bytes, std::weak_ptr<const void> loan,
                              std::function<void()> reclaim, std::string* error) {
    if (!pixels || !bytes || !reclaim) return E_POINTER;
    if (!asked_.pending) return E_FAIL;
    if (!asked_.link) return S_FALSE;  // no world: only the background, which TakePicture makes
    const std::shared_ptr<Link> drawnBy = asked_.link;
    std::string problem;
    if (!view(pixels, bytes, &problem)) {
        if (error) *error = problem;
        return E_FAIL;
    }
    drawnBy->lendPicture(std::move(loan), std::move(reclaim));
    return S_OK;
}

HRESULT Pictures::FieldText(const char* node, const char* field, std::string* text) {
    if (!node || !field || !text) return E_POINTER;
    if (!link_) return E_INVALIDARG;
    Reply reply;
    if (!link_->request(message::FieldText{node, field}, &reply)) return E_FAIL;
    if (reply.status != Status::ok) return E_INVALIDARG;
    message::Text value;
    if (!readAnswer(reply, &value)) return E_FAIL;
    *text = std::move(value.text);
    return S_OK;
}
HRESULT Pictures::WorldPath(std::string* path) {
    if (!path) return E_POINTER;
    *path = link_ ? path_ : std::string();
    return S_OK;
}


bool Pictures::draw(int width, int height, std::vector<std::uint8_t>* rgba, std::string* error) {
    return ask(width, height, error) && take(rgba, error);
}

// Sends the request for a picture; a picture asked for before and not taken goes.
bool Pictures::ask(int width, int height, std::string* error) {
    letAskedGo();
    pictureSize(&width, &height);
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                 " outside 1..8192";
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (!link_) {  // only the background, made when it is taken
        asked_ = {nullptr, bytes, static_cast<std::size_t>(width) * 4, true};
        return true;
    }
    if (!link_->picture(bytes)) {
        *error = "no memory for a " + std::to_string(width) + "x" + std::to_string(height) +
                 " picture";
        return false;
    }
    if (!link_->ask(message::Draw{width, height, bytes})) {
        *error = stoppedText(*link_);
        return false;
    }
    asked_ = {link_, bytes, static_cast<std::size_t>(width) * 4, true};
    return true;
}

// Waits for the picture asked for and copies it out of the picture memory, which the
// next picture reuses: a band of rows at a time while the world process reads back
// the next, so the copy costs no more than its last band once the drawing is done.
bool Pictures::take(std::vector<std::uint8_t>* rgba, std::string* error) {
    if (!asked_.pending || !asked_.link) {
        const std::uint8_t* pixels = nullptr;
        std::size_t bytes = 0;
        if (!view(&pixels, &bytes, error)) return false;
        rgba->assign(pixels, pixels + bytes);
        return true;
    }
    Asked asked = std::move(asked_);
    asked_ = {};
    rgba->resize(asked.bytes);
    Reply reply;
    if (!asked.link->answerPicture(rgba->data(), asked.rowBytes, asked.bytes / asked.rowBytes,
                                   &reply)) {
        *error = stoppedText(*asked.link);
        return false;
    }
    return pictureAnswered(reply, error);
}

// Waits for the picture asked for; answers where it is: in the picture memory, or in
// the control's own buffer when there is no world. Valid until the next ask.
bool Pictures::view(const std::uint8_t** pixels, std::size_t* bytes, std::string* error) {
    Asked asked = std::move(asked_);
    asked_ = {};
    if (!asked.pending) {
        *error = "no picture was asked for";
        return false;
    }
    *bytes = asked.bytes;
    if (!asked.link) {
        plain_.resize(asked.bytes);
        std::uint8_t colour[4] = {toByte(state_.background[0]), toByte(state_.background[1]),
                                  toByte(state_.background[2]), 255};
        for (std::size_t i = 0; i < asked.bytes; i += 4) std::memcpy(plain_.data() + i, colour, 4);
        *pixels = plain_.data();
        return true;
    }
    Reply reply;
    if (!asked.link->answer(&reply)) {
        *error = stoppedText(*asked.link);
        return false;
    }
    if (!pictureAnswered(reply, error)) return false;
    *pixels = asked.link->picture(asked.bytes);
    return true;
}

void Pictures::letAskedGo() {
    if (asked_.pending && asked_.link) {
        Reply unused;
        asked_.link->answer(&unused);
    }
    asked_ = {};
}

}  // namespace worldviewer::detail
