/*
 * Builds the panel's page from the compiled-in HTML by putting the styles and scripts in place of
 * their marks, once, at the first call. Later calls get the same string, which lives until the
 * program ends.
 */
#include "host/panel/PanelPage.h"

#include "PanelFiles.inc"

#include <string>
#include <string_view>

const std::string& panelPage() {
    // One document, so that a page fetched with its token needs nothing fetched without it.
    static const std::string page = [] {
        std::string html(panelHtml, panelHtml_size);
        // Only the first place of a mark is filled, and a missing mark changes nothing. The search
        // covers text already put in, so no style or script may contain a mark that is filled
        // after it.
        auto put = [&html](std::string_view mark, std::string_view text) {
            const std::size_t at = html.find(mark);
            if (at != std::string::npos) html.replace(at, mark.size(), text);
        };
        put("/*PANEL_CSS*/", std::string(panelCss, panelCss_size) + std::string(transportCss, transportCss_size) +
                                 std::string(stageCss, stageCss_size) + std::string(layersCss, layersCss_size));
        put("/*PANEL_JS*/", std::string_view(panelJs, panelJs_size));
        put("/*TRANSPORT_JS*/", std::string_view(transportJs, transportJs_size));
        put("/*LAYERS_JS*/", std::string_view(layersJs, layersJs_size));
        put("/*STAGE_JS*/", std::string_view(stageJs, stageJs_size));
        return html;
    }();
    return page;
}
