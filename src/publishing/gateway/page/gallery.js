// The published gallery page: reads the gallery named by "g" from the gateway and shows its
// photos. Texts from records only ever reach the page through textContent.
"use strict";

(function () {
  const params = new URLSearchParams(window.location.search);
  const galleryID = params.get("g");
  // The gateway's largest page: a gallery of up to this many photos comes in one answer.
  const pageSize = 400;

  function byId(id) { return document.getElementById(id); }

  function showMessage(text) {
    byId("header").hidden = true;
    byId("photos").replaceChildren();
    const message = byId("message");
    message.textContent = text;
    message.hidden = false;
    document.body.dataset.state = "gone";
  }

  async function getJson(path) {
    const response = await fetch(path, { credentials: "omit" });
    if (response.status === 404) return null;
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  }

  function firstOf(photo, keys) {
    for (const key of keys) {
      if (typeof photo[key] === "string") return photo[key];
    }
    return null;
  }

  function openViewer(photo) {
    const source = firstOf(photo, ["image1024", "image2048", "image", "thumb256", "thumb"]);
    if (!source) return;
    byId("viewer-image").src = source;
    byId("viewer-caption").textContent = typeof photo.filename === "string" ? photo.filename : "";
    byId("viewer").hidden = false;
  }

  function addPhoto(photo) {
    const figure = document.createElement("figure");
    figure.className = "photo";
    figure.dataset.id = String(photo.id);
    figure.dataset.loaded = "pending";
    const image = document.createElement("img");
    image.alt = typeof photo.filename === "string" ? photo.filename : "";
    image.loading = "lazy";
    image.decoding = "async";
    image.addEventListener("load", () => { figure.dataset.loaded = "true"; });
    image.addEventListener("error", () => { figure.dataset.loaded = "false"; });
    const source = firstOf(photo, ["thumb256", "thumb", "image1024", "image2048", "image"]);
    if (source) image.src = source; else figure.dataset.loaded = "false";
    figure.appendChild(image);
    figure.addEventListener("click", () => openViewer(photo));
    byId("photos").appendChild(figure);
  }

  function formatDate(text) {
    const date = new Date(text);
    return isNaN(date.getTime()) ? "" : date.toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });
  }

  async function load() {
    byId("viewer").addEventListener("click", () => { byId("viewer").hidden = true; });
    if (!galleryID) { showMessage("This gallery no longer exists"); return; }
    const base = "/api/gallery/" + encodeURIComponent(galleryID);
    // A page starts after the one before it ended (its "next"), the first at the start.
    const photosAfter = (after) =>
      getJson(base + "/photos?limit=" + pageSize + (after === null ? "" : "&after=" + encodeURIComponent(after)));
    // The first photos are asked for together with the gallery; a failure shows when awaited.
    const firstPage = photosAfter(null);
    firstPage.catch(() => {});
    const gallery = await getJson(base);
    if (!gallery) { showMessage("This gallery no longer exists"); return; }
    const title = typeof gallery.title === "string" && gallery.title.trim() !== "" ? gallery.title : "Untitled gallery";
    byId("title").textContent = title;
    document.title = title;
    const count = typeof gallery.photoCount === "number" ? gallery.photoCount : 0;
    const parts = [count === 1 ? "1 photo" : count + " photos"];
    if (typeof gallery.publishedAt === "string") parts.push(formatDate(gallery.publishedAt));
    byId("details").textContent = parts.filter(Boolean).join(" · ");
    if (typeof gallery.cover === "string") byId("cover").src = gallery.cover; else byId("cover").hidden = true;
    byId("header").hidden = false;
    let after = null;
    let page = await firstPage;
    for (;;) {
      if (!page) { showMessage("This gallery no longer exists"); return; }
      // The next page is asked for before this one is laid out, so that the two overlap.
      const more = typeof page.next === "string" && page.next !== "" && page.next !== after;
      const next = more ? photosAfter(page.next) : null;
      for (const photo of page.photos) addPhoto(photo);
      if (!more) break;
      after = page.next;
      page = await next;
    }
    document.body.dataset.state = "shown";
  }

  load().catch((error) => {
    const message = byId("message");
    message.textContent = "The gallery could not be loaded.";
    message.hidden = false;
    document.body.dataset.state = "error";
    console.error(error);
  });
})();
