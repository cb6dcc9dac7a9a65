// The chapter path of this page: its URL's path, percent-decoded, without the leading "/".
const chapterPath = () => {
  const path = location.pathname.replace(/^\//, '');
  try {
    return decodeURIComponent(path);
  } catch (error) {
    return path;
  }
};
